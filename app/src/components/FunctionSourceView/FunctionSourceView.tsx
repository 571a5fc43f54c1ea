import { Text } from '@mantine/core';
import { Check, Code, Copy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getFunctionSource } from '../../api/commands';
import { Button } from '../../kit';
import { failureText, useRequestGate } from '../../latestRequest';
import { DetailSection, DetailView, MetaGrid, MetaItem } from '../DetailView';
import classes from './FunctionSourceView.module.css';

export interface FunctionSourceViewProps {
  serverId: string;
  schemaName: string;
  functionName: string;
  args: string;
  returnType: string;
}

const COPIED_MS = 2000;

interface SourceState {
  /** The function the state belongs to; another function loads afresh. */
  target: string;
  source: string | null;
  language: string;
  loading: boolean;
  error: string | null;
}

function loadingState(target: string): SourceState {
  return { target, source: null, language: '', loading: true, error: null };
}

/** A function's signature, language and source, with a copy button. */
export function FunctionSourceView(props: FunctionSourceViewProps) {
  const { serverId, schemaName, functionName, args, returnType } = props;
  const target = JSON.stringify([serverId, schemaName, functionName, args]);
  const [state, setState] = useState(() => loadingState(target));
  if (state.target !== target) setState((s) => ({ ...s, target, loading: true, error: null }));
  const [copied, setCopied] = useState(false);
  const gate = useRequestGate();

  useEffect(() => {
    // A late answer for the previously shown function is dropped: it must neither end this
    // load nor show its failure here.
    gate.run(
      getFunctionSource(schemaName, functionName, args, serverId),
      (answer) =>
        setState((s) => ({
          ...s,
          source: answer.source,
          language: answer.language,
          loading: false,
        })),
      (failure) => {
        const error = failureText(failure, 'Failed to load function source');
        setState((s) => ({ ...s, error, loading: false }));
      },
    );
  }, [gate, serverId, schemaName, functionName, args]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const { source } = state;
  const copy = () => {
    if (source === null) return;
    // A refused write leaves the button as it was.
    navigator.clipboard.writeText(source).then(
      () => setCopied(true),
      () => {},
    );
  };

  return (
    <DetailView
      icon={Code}
      title={functionName}
      subtitle={`${schemaName}.${functionName}(${args}) → ${returnType}`}
    >
      <MetaGrid>
        <MetaItem label="Schema" value={schemaName} />
        <MetaItem label="Language" value={state.language || 'Loading...'} />
        <MetaItem label="Return Type" value={returnType} />
      </MetaGrid>
      <DetailSection
        title="Source Code"
        action={
          <Button
            variant="secondary"
            size="xs"
            title="Copy to clipboard"
            disabled={source === null}
            icon={copied ? <Check size={14} /> : <Copy size={14} />}
            onClick={copy}
          >
            {copied ? 'Copied!' : 'Copy'}
          </Button>
        }
      >
        {state.loading ? (
          <Text size="sm" c="dimmed">
            Loading source code...
          </Text>
        ) : state.error !== null ? (
          <Text size="sm" c="red">
            {state.error}
          </Text>
        ) : (
          <pre className={classes.source}>{source}</pre>
        )}
      </DetailSection>
    </DetailView>
  );
}
