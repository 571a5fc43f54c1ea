import { Badge, Group, Stack, Text } from '@mantine/core';
import { Key, Layers, ListOrdered } from 'lucide-react';
import type { DatabaseIndex } from '../../api/types';
import { DetailSection, DetailView, MetaGrid, MetaItem } from '../DetailView';
import classes from './IndexDetailView.module.css';

export type IndexDetailViewProps = Pick<
  DatabaseIndex,
  'schemaName' | 'tableName' | 'indexName' | 'columns' | 'isUnique' | 'isPrimary'
>;

/** What kind of index it is; a primary key is unique too, and says so first. */
function indexKind(isPrimary: boolean, isUnique: boolean) {
  if (isPrimary) return { badge: 'Primary Key', type: 'Primary Key' };
  if (isUnique) return { badge: 'Unique', type: 'Unique Index' };
  return { badge: null, type: 'Non-Unique Index' };
}

/** An index's table, columns and kind, from the tab's target alone. */
export function IndexDetailView(props: IndexDetailViewProps) {
  const { schemaName, tableName, indexName, columns, isUnique, isPrimary } = props;
  const kind = indexKind(isPrimary, isUnique);
  return (
    <DetailView
      icon={ListOrdered}
      title={indexName}
      badges={
        kind.badge && (
          <Badge color={isPrimary ? undefined : 'green'} variant="light">
            {kind.badge}
          </Badge>
        )
      }
    >
      <MetaGrid>
        <MetaItem label="Schema" value={schemaName} />
        <MetaItem label="Table" value={tableName} />
      </MetaGrid>
      <DetailSection title="Indexed Columns" icon={Layers}>
        <Stack gap={4} role="list" aria-label="Indexed Columns">
          {columns.map((column, index) => (
            <Group key={`${index}:${column}`} gap="xs" className={classes.row} role="listitem">
              <span className={classes.position}>{index + 1}</span>
              <Key size={14} aria-hidden />
              <Text size="sm" ff="monospace">
                {column}
              </Text>
            </Group>
          ))}
        </Stack>
      </DetailSection>
      <DetailSection title="Properties">
        <MetaGrid>
          <MetaItem label="Type" value={kind.type} />
          <MetaItem label="Column Count" value={columns.length} />
        </MetaGrid>
      </DetailSection>
    </DetailView>
  );
}
