import { Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { sessionEndQuestion, type LeaveQuestion, type SessionEnd } from '../../leaveQuestions';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { transactionOf, useTransactionStore } from '../../stores/TransactionStore';

/**
 * Asks the question in the page's own confirmation dialog; resolves true when the user confirms,
 * false when the dialog is cancelled or dismissed.
 */
export function askToLeave(question: LeaveQuestion): Promise<boolean> {
  return new Promise((resolve) => {
    modals.openConfirmModal({
      title: question.title,
      children: (
        <Stack gap="xs">
          {question.lines.map((line) => (
            <Text key={line} size="sm">
              {line}
            </Text>
          ))}
        </Stack>
      ),
      labels: { confirm: question.confirmLabel, cancel: 'Cancel' },
      confirmProps: { color: 'red' },
      // Closing after a confirm also calls onClose: the first answer is the one that counts.
      onConfirm: () => resolve(true),
      onCancel: () => resolve(false),
      onClose: () => resolve(false),
    });
  });
}

/**
 * Asks before the server's session ends while it is inside a transaction block, which the end rolls
 * back; resolves true when the session may end.
 */
export async function askBeforeSessionEnds(serverId: string, end: SessionEnd): Promise<boolean> {
  const server = useConnectionStore.getState().getServerById(serverId);
  if (!server) return true;
  const status = transactionOf(useTransactionStore.getState(), serverId);
  const question = sessionEndQuestion(server.name, status, end);
  return question === null || askToLeave(question);
}
