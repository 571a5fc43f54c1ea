import { Center, Stack } from '@mantine/core';
import { Box, Unplug } from 'lucide-react';
import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { Button, EmptyState } from '../../kit';
import { unreachableServers, useConnectionStore } from '../../stores/ConnectionStore';
import { useTabStore } from '../../stores/TabStore';
import classes from './AppLayout.module.css';

export interface NotConnectedProps {
  onAddServer: () => void;
  onConnect: (serverId: string) => void;
}

/**
 * The main area while no server is connected. A server that failed (its session lost, or a connect
 * that failed while its tabs wait) is named where its tabs were, with the reason and Connect.
 */
export function NotConnected({ onAddServer, onConnect }: NotConnectedProps) {
  const servers = useConnectionStore((s) => s.servers);
  const states = useConnectionStore((s) => s.connectionStates);
  const tabServers = useTabStore(useShallow((s) => s.tabs.map((tab) => tab.serverId)));
  const failed = useMemo(
    () => unreachableServers(servers, states, new Set(tabServers)),
    [servers, states, tabServers],
  );

  if (failed.length === 0) {
    return (
      <Center className={classes.placeholder}>
        <EmptyState
          icon={Box}
          title="Sondrel"
          description="Connect to a PostgreSQL server to get started."
          action={
            <Button variant="primary" onClick={onAddServer}>
              Add Server
            </Button>
          }
        />
      </Center>
    );
  }
  return (
    <Center className={classes.placeholder}>
      <Stack gap={0}>
        {failed.map(({ server, reason, lost }) => (
          <section key={server.id} aria-label={server.name}>
            <EmptyState
              icon={Unplug}
              title={lost ? `Connection to ${server.name} lost` : `Not connected to ${server.name}`}
              description={reason}
              action={
                <Button variant="primary" onClick={() => onConnect(server.id)}>
                  Connect
                </Button>
              }
            />
          </section>
        ))}
      </Stack>
    </Center>
  );
}
