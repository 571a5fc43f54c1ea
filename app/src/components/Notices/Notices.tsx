import { Notification } from '@mantine/core';
import { TriangleAlert } from 'lucide-react';
import { useNoticeStore } from '../../stores/NoticeStore';
import classes from './Notices.module.css';

/** The page's open notices, each with its reason and a close button. */
export function Notices() {
  const notices = useNoticeStore((s) => s.notices);
  const dismiss = useNoticeStore((s) => s.dismiss);
  if (notices.length === 0) return null;
  return (
    <div className={classes.stack}>
      {notices.map((notice) => (
        <Notification
          key={notice.id}
          color="yellow"
          icon={<TriangleAlert size={18} />}
          title={notice.title}
          closeButtonProps={{ 'aria-label': 'Close notice' }}
          onClose={() => dismiss(notice.id)}
        >
          {notice.message}
        </Notification>
      ))}
    </div>
  );
}
