import { Badge, Text } from '@mantine/core';
import type { ServerNotice } from '../../api/types';
import { formatCount } from '../../format';
import classes from './ServerNotices.module.css';

export interface ServerNoticesProps {
  notices: readonly ServerNotice[];
  /** Notices the back end counted but did not keep. */
  dropped?: number;
}

/** Warnings stand out from the server's other messages. */
const severityColor = (severity: string) => (severity === 'WARNING' ? 'yellow' : 'blue');

/**
 * What the server said while the statement ran, in order. The list scrolls within a bounded box
 * so a statement that raised many notices still leaves room for its rows.
 */
export function ServerNotices({ notices, dropped = 0 }: ServerNoticesProps) {
  return (
    // Focusable so that the keyboard can scroll a long list too.
    <section className={classes.root} aria-label="Server messages" tabIndex={0}>
      <ul className={classes.list}>
        {notices.map((notice, index) => (
          <li key={index} className={classes.item}>
            <Badge
              size="xs"
              variant="light"
              color={severityColor(notice.severity)}
              className={classes.severity}
            >
              {notice.severity}
            </Badge>
            <div className={classes.text}>
              <Text size="sm" className={classes.message}>
                {notice.message}
              </Text>
              {notice.detail && (
                <Text size="xs" c="dimmed" className={classes.message}>
                  DETAIL: {notice.detail}
                </Text>
              )}
              {notice.hint && (
                <Text size="xs" c="dimmed" className={classes.message}>
                  HINT: {notice.hint}
                </Text>
              )}
            </div>
          </li>
        ))}
      </ul>
      {dropped > 0 && (
        <Text size="xs" c="dimmed" className={classes.dropped}>
          {formatCount(dropped)} more not kept
        </Text>
      )}
    </section>
  );
}
