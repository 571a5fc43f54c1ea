import { Group, ScrollArea, Stack, Text } from '@mantine/core';
import { Plus, RefreshCw } from 'lucide-react';
import { forwardRef, type ReactNode, type Ref } from 'react';
import { Button } from './Button';
import { IconButton } from './IconButton';
import classes from './TreePanel.module.css';

export interface TreePanelProps {
  title: string;
  isEmpty: boolean;
  emptyMessage?: string;
  emptyActionLabel?: string;
  onAdd?: () => void;
  addTitle?: string;
  onRefresh?: () => void;
  containerRef?: Ref<HTMLDivElement>;
  children?: ReactNode;
  contextMenu?: ReactNode;
}

/** A sidebar holding a tree: header with actions, then the rows, or an empty form. */
export const TreePanel = forwardRef<HTMLDivElement, TreePanelProps>(function TreePanel(
  {
    title,
    isEmpty,
    emptyMessage = 'No items configured',
    emptyActionLabel = 'Add your first item',
    onAdd,
    addTitle = 'Add',
    onRefresh,
    containerRef,
    children,
    contextMenu,
  },
  ref,
) {
  const addAction = (iconSize: number) =>
    onAdd && <IconButton label={addTitle} icon={<Plus size={iconSize} />} onClick={onAdd} />;

  return (
    <div ref={ref} className={classes.panel}>
      <div className={classes.header}>
        <Text size="sm" fw={600}>
          {title}
        </Text>
        <Group gap={4}>
          {isEmpty ? (
            addAction(16)
          ) : (
            <>
              {onRefresh && (
                <IconButton label="Refresh" icon={<RefreshCw size={14} />} onClick={onRefresh} />
              )}
              {addAction(14)}
            </>
          )}
        </Group>
      </div>
      {isEmpty ? (
        <Stack className={classes.empty} align="center" justify="center" gap="sm">
          <Text size="sm" c="dimmed">
            {emptyMessage}
          </Text>
          <Button size="xs" variant="light" onClick={() => onAdd?.()}>
            {emptyActionLabel}
          </Button>
        </Stack>
      ) : (
        <>
          <ScrollArea
            className={classes.tree}
            type="auto"
            scrollbars="y"
            // The bar takes room of its own beside the rows, never over their ends.
            offsetScrollbars="y"
            viewportRef={containerRef}
            viewportProps={{ role: 'tree', tabIndex: 0 }}
            classNames={{ viewport: classes.viewport }}
          >
            {children}
          </ScrollArea>
          {contextMenu}
        </>
      )}
    </div>
  );
});
TreePanel.displayName = 'TreePanel';
