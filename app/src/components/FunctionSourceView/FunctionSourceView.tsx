import { Text } from '@mantine/core';
import { Check, Code, Copy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button } from '../../kit';
import { copyToClipboard } from '../../stores/clipboard';
import {
  closeFunctionSource,
  loadFunctionSource,
  slotFor,
  slotKey,
  useFunctionSourceSlot,
} from '../../stores/ViewDataStore';
import { DetailSection, DetailView, MetaGrid, MetaItem } from '../DetailView';
import classes from './FunctionSourceView.module.css';

export interface FunctionSourceViewProps {
  serverId: string;
  schemaName: string;
  functionName: string;
  args: string;
  returnType: string;
  oid: number;
}

const COPIED_MS = 2000;

/** A function's signature, language and source, with a copy button. */
export function FunctionSourceView(props: FunctionSourceViewProps) {
  const { serverId, schemaName, functionName, args, returnType, oid } = props;
  const {
    data: { source, language, isAggregate },
    loading,
    error,
  } = slotFor(
    useFunctionSourceSlot(),
    slotKey(serverId, schemaName, functionName, args, String(oid)),
  );
  const [copied, setCopied] = useState(false);

  useEffect(() => closeFunctionSource, []);
  useEffect(() => {
    loadFunctionSource(serverId, schemaName, functionName, args, oid);
  }, [serverId, schemaName, functionName, args, oid]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    if (source === null) return;
    // A refused write leaves the button as it was.
    void copyToClipboard(source).then((copied) => copied && setCopied(true));
  };

  return (
    <DetailView
      icon={Code}
      title={functionName}
      subtitle={`${schemaName}.${functionName}(${args}) → ${returnType}`}
    >
      <MetaGrid>
        <MetaItem label="Schema" value={schemaName} />
        <MetaItem label="Language" value={loading ? 'Loading...' : language || 'Unknown'} />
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
        {loading ? (
          <Text size="sm" c="dimmed">
            Loading source code...
          </Text>
        ) : error !== null ? (
          <Text size="sm" c="red" className={classes.failure}>
            {error}
          </Text>
        ) : isAggregate ? (
          <Text size="sm" c="dimmed">
            An aggregate function: the server prints no source code for it.
          </Text>
        ) : (
          <pre className={classes.source}>{source}</pre>
        )}
      </DetailSection>
    </DetailView>
  );
}
