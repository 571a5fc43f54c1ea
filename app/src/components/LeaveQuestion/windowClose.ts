// Before the window closes, the host asks the page: while a transaction or unsaved query text
// would be lost, the page keeps the window and asks the user in its own dialog.
import { CLOSE_REQUEST_EVENT, closeWindow } from '../../api/commands';
import { windowCloseQuestion } from '../../leaveQuestions';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { useTabStore } from '../../stores/TabStore';
import { useTransactionStore } from '../../stores/TransactionStore';
import { askToLeave } from './askToLeave';

let asking = false;

/** Answers the host's close request: cancelling the event keeps the window open. */
function onCloseRequest(event: Event): void {
  const question = windowCloseQuestion(
    useConnectionStore.getState().servers,
    useTransactionStore.getState().byServer,
    useTabStore.getState().tabs,
  );
  if (question === null) return;
  event.preventDefault();
  // A second request while the question is open keeps the one question.
  if (asking) return;
  asking = true;
  void askToLeave(question).then((close) => {
    asking = false;
    if (close) closeWindow();
  });
}

window.addEventListener(CLOSE_REQUEST_EVENT, onCloseRequest);
