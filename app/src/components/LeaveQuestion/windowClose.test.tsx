import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CLOSE_REQUEST_EVENT } from '../../api/bridge';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { useTabStore } from '../../stores/TabStore';
import { useTransactionStore } from '../../stores/TransactionStore';
import { LOCAL_SERVER, resetPageStores } from '../../test/catalogue';
import { installBridge } from '../../test/fakeBridge';
import { renderWithProviders } from '../../test/render';
import './windowClose';

/** Sends the host's close request; true when the page let the window close at once. */
const requestClose = () =>
  window.dispatchEvent(new Event(CLOSE_REQUEST_EVENT, { cancelable: true }));

const closeWindow = () => window.__SONDREL__!.closeWindow;

function openQueryTab(dirty: boolean) {
  const serverId = useConnectionStore.getState().servers[0].id;
  const queryId = crypto.randomUUID();
  useTabStore.getState().openTab({
    id: `query:${serverId}:${queryId}`,
    name: 'Query',
    icon: 'file-code',
    target: { type: 'query', serverId, queryId },
  });
  if (dirty) useTabStore.getState().setDirty(useTabStore.getState().activeTabId!, true);
}

beforeEach(() => {
  resetPageStores();
  installBridge({});
  useConnectionStore.getState().addServer(LOCAL_SERVER);
  renderWithProviders(<div />);
});
afterEach(() => {
  delete window.__SONDREL__;
});

describe('closing the window', () => {
  it('closes at once when no text and no transaction would be lost', () => {
    openQueryTab(false);
    expect(requestClose()).toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the window and its text when the user declines; closes on consent', async () => {
    openQueryTab(true);
    openQueryTab(true);
    const serverId = useConnectionStore.getState().servers[0].id;
    useTransactionStore.getState().setTransactionStatus(serverId, 'inTransaction');

    expect(requestClose()).toBe(false);
    expect(
      await screen.findByText('2 query tabs hold unsaved text, which will be lost.'),
    ).toBeInTheDocument();
    expect(screen.getByText(/The open transaction on "Local" will be rolled back/)).toBeVisible();
    // A second request while the question is open asks nothing more.
    expect(requestClose()).toBe(false);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(closeWindow()).not.toHaveBeenCalled();
    expect(useTabStore.getState().tabs).toHaveLength(2);

    expect(requestClose()).toBe(false);
    fireEvent.click(await screen.findByRole('button', { name: 'Close anyway' }));
    await waitFor(() => expect(closeWindow()).toHaveBeenCalledTimes(1));
  });
});
