import {
  Alert,
  Checkbox,
  Group,
  Modal,
  NumberInput,
  PasswordInput,
  Select,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
} from '@mantine/core';
import { CircleAlert, CircleCheckBig, ShieldCheck } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { SslMode, TestConnectionResponse } from '../../api/types';
import { Button } from '../../kit';
import { useConnectionStore } from '../../stores/ConnectionStore';
import { askBeforeSessionEnds } from '../LeaveQuestion/askToLeave';
import classes from './ServerDialog.module.css';
import {
  connectServer,
  initialValues,
  testServer,
  type DialogSink,
  type DialogTarget,
  type DialogValues,
} from '../../stores/serverFlows';

export interface ServerDialogProps {
  isOpen: boolean;
  editServerId?: string | null;
  onClose: () => void;
}

const SSL_MODES = [
  { value: 'disable', label: 'Disable' },
  { value: 'prefer', label: 'Prefer' },
  { value: 'require', label: 'Require' },
];

interface FlowFlags {
  testing: boolean;
  connecting: boolean;
  setTesting(flag: boolean): void;
  setConnecting(flag: boolean): void;
}

interface DialogFormProps {
  editServerId: string | null;
  flags: FlowFlags;
  onClose: () => void;
}

/** One dialog session: mounted afresh each time the dialog opens or its server changes. */
function DialogForm({ editServerId, flags, onClose }: DialogFormProps) {
  const [values, setValues] = useState(() =>
    initialValues(
      editServerId ? useConnectionStore.getState().getServerById(editServerId) : undefined,
    ),
  );
  const [error, setError] = useState<string | null>(null);
  const [testResult, setTestResult] = useState<TestConnectionResponse | null>(null);
  const target = useRef<DialogTarget>({ editServerId, addedServerId: null });
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const set = <K extends keyof DialogValues>(key: K, value: DialogValues[K]) =>
    setValues((v) => ({ ...v, [key]: value }));

  // Answers that arrive after this session ended still reach the stores and the log, but no
  // longer this dialog's alerts, nor close a dialog opened since.
  const sink: DialogSink = {
    setTesting: flags.setTesting,
    setConnecting: flags.setConnecting,
    setError: (text) => alive.current && setError(text),
    setTestResult: (result) => alive.current && setTestResult(result),
    close: () => alive.current && onClose(),
  };

  // A connect replaces the server's session: a transaction open on it would be rolled back.
  const connect = async () => {
    const id = target.current.editServerId ?? target.current.addedServerId;
    if (id !== null && !(await askBeforeSessionEnds(id, 'reconnect'))) return;
    await connectServer(values, target.current, sink);
  };

  const { testing, connecting } = flags;
  const showStored = values.passwordStored && !values.passwordChanged;

  return (
    <Stack gap="md">
      <TextInput
        label="Connection Name"
        placeholder="My Database"
        value={values.name}
        onChange={(e) => set('name', e.currentTarget.value)}
      />
      <SimpleGrid cols={2}>
        <TextInput
          label="Host"
          placeholder="localhost"
          value={values.host}
          onChange={(e) => set('host', e.currentTarget.value)}
        />
        <NumberInput
          label="Port"
          min={1}
          max={65535}
          value={values.port ?? ''}
          // Emptied while typing stays empty; the flows take the default port for it.
          onChange={(v) => set('port', typeof v === 'number' ? v : null)}
        />
        <TextInput
          label="Username"
          placeholder="postgres"
          value={values.username}
          onChange={(e) => set('username', e.currentTarget.value)}
        />
        {showStored ? (
          <div>
            <Text size="sm" fw={500}>
              Password
            </Text>
            <Group className={classes.stored} gap="xs">
              <ShieldCheck size={16} className={classes.shield} />
              <Text size="sm" c="dimmed">
                Stored
              </Text>
              <Button
                size="compact-xs"
                variant="ghost"
                onClick={() =>
                  setValues((v) => ({ ...v, passwordChanged: true, passwordStored: false }))
                }
              >
                Change
              </Button>
            </Group>
          </div>
        ) : (
          <Stack gap={6}>
            <PasswordInput
              label="Password"
              placeholder="Enter password"
              value={values.password}
              onChange={(e) => {
                const password = e.currentTarget.value;
                setValues((v) => ({ ...v, password, passwordChanged: true }));
              }}
            />
            <Checkbox
              size="xs"
              label="Save password"
              checked={values.savePassword}
              onChange={(e) => set('savePassword', e.currentTarget.checked)}
            />
          </Stack>
        )}
        <TextInput
          label="Database"
          placeholder="postgres"
          value={values.database}
          onChange={(e) => set('database', e.currentTarget.value)}
        />
        <Select
          label="SSL Mode"
          data={SSL_MODES}
          clearable
          value={values.sslMode}
          onChange={(v) => set('sslMode', (v ?? 'prefer') as SslMode)}
        />
      </SimpleGrid>
      {error !== null && (
        <Alert color="red" variant="light" icon={<CircleAlert size={16} />}>
          {error}
        </Alert>
      )}
      {testResult &&
        (testResult.success ? (
          <Alert color="green" variant="light" icon={<CircleCheckBig size={16} />}>
            {`Connection successful (${testResult.latencyMs}ms)`}
          </Alert>
        ) : (
          <Alert color="red" variant="light" icon={<CircleAlert size={16} />}>
            {testResult.error}
          </Alert>
        ))}
      <Group justify="space-between">
        <Button
          variant="secondary"
          size="sm"
          loading={testing}
          disabled={connecting}
          onClick={() => void testServer(values, editServerId, sink)}
        >
          Test Connection
        </Button>
        <Group gap="xs">
          <Button variant="ghost" size="sm" disabled={connecting} onClick={onClose}>
            Cancel
          </Button>
          <Button size="sm" loading={connecting} disabled={testing} onClick={() => void connect()}>
            Connect
          </Button>
        </Group>
      </Group>
    </Stack>
  );
}

/** The modal in which a server is added or edited, tested and connected. */
export function ServerDialog({ isOpen, editServerId = null, onClose }: ServerDialogProps) {
  const [testing, setTesting] = useState(false);
  const [connecting, setConnecting] = useState(false);
  // A new session begins each time the dialog opens and when its server changes while open.
  const [session, setSession] = useState({ count: 0, isOpen, editServerId });
  if (session.isOpen !== isOpen || session.editServerId !== editServerId) {
    const begins = isOpen && (!session.isOpen || session.editServerId !== editServerId);
    setSession({ count: session.count + (begins ? 1 : 0), isOpen, editServerId });
  }

  return (
    <Modal
      opened={isOpen}
      onClose={onClose}
      size="md"
      title={editServerId ? 'Edit Server' : 'Add PostgreSQL Server'}
    >
      <DialogForm
        key={session.count}
        editServerId={editServerId}
        flags={{ testing, connecting, setTesting, setConnecting }}
        onClose={onClose}
      />
    </Modal>
  );
}
