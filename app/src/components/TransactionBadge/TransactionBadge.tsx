import { Badge } from '@mantine/core';
import { transactionOf, useTransactionStore } from '../../stores/TransactionStore';
import classes from './TransactionBadge.module.css';

export interface TransactionBadgeProps {
  serverId: string;
}

const SHOWN = {
  inTransaction: {
    color: 'yellow',
    text: 'Transaction open',
    title:
      "This server's session is inside a transaction block: the statements of all its query tabs run in it until COMMIT or ROLLBACK.",
  },
  failed: {
    color: 'red',
    text: 'Transaction failed',
    title:
      'The transaction on this server has failed: the server refuses every statement until ROLLBACK.',
  },
};

/** Says, as psql's prompt does, when the server's session is inside a transaction block. */
export function TransactionBadge({ serverId }: TransactionBadgeProps) {
  const status = useTransactionStore((s) => transactionOf(s, serverId));
  if (status === 'idle') return null;
  const { color, text, title } = SHOWN[status];
  return (
    <Badge
      size="xs"
      variant="light"
      color={color}
      tt="none"
      className={classes.badge}
      role="status"
      title={title}
    >
      {text}
    </Badge>
  );
}
