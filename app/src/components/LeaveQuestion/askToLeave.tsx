import { Stack, Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { LeaveQuestion } from '../../leaveQuestions';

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
