import { fireEvent, screen, waitFor } from '@testing-library/react';
import { Table } from 'lucide-react';
import { describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../test/render';
import { TreeNode, type TreeNodeProps } from './TreeNode';
import type { KitTreeNode, TreeNodeState } from './types';

const node: KitTreeNode = {
  id: 'n',
  name: 'orders',
  type: 'table',
  icon: 'table',
  hasChildren: true,
};
const child: KitTreeNode = { id: 'n:c', name: 'id', type: 'column', hasChildren: false };

function state(overrides: Partial<TreeNodeState> = {}): TreeNodeState {
  return {
    isExpanded: false,
    isSelected: false,
    isFocused: false,
    isLoading: false,
    error: null,
    hasLoadedChildren: false,
    ...overrides,
  };
}

const styles = {
  nodeItem: 'row',
  selected: 'sel',
  focused: 'foc',
  arrow: 'arr',
  icon: 'ico',
  name: 'nm',
  errorIcon: 'err',
};

function renderNode(props: Partial<TreeNodeProps<KitTreeNode>> = {}) {
  const handlers = { onSelect: vi.fn(), onExpand: vi.fn(), onParentClick: vi.fn() };
  renderWithProviders(
    <div onClick={handlers.onParentClick}>
      <TreeNode
        node={node}
        level={2}
        state={state()}
        iconMap={{ table: Table }}
        styles={styles}
        onSelect={handlers.onSelect}
        onExpand={handlers.onExpand}
        {...props}
      />
    </div>,
  );
  return handlers;
}

const arrow = () => screen.getAllByTestId('tree-node-arrow')[0];

describe('TreeNode arrow click', () => {
  it('fetches the children of a collapsed, never fetched node, then expands, without selecting', async () => {
    const order: string[] = [];
    let finishLoad!: () => void;
    const loadChildren = vi.fn(
      () =>
        new Promise<void>((resolve) => {
          order.push('load');
          finishLoad = resolve;
        }),
    );
    const handlers = renderNode({
      loadChildren,
      onExpand: (id) => order.push(`expand ${id}`),
    });
    fireEvent.click(arrow());
    expect(order).toEqual(['load']);
    finishLoad();
    await waitFor(() => expect(order).toEqual(['load', 'expand n']));
    expect(handlers.onSelect).not.toHaveBeenCalled();
    expect(handlers.onParentClick).not.toHaveBeenCalled();
  });

  it.each([
    ['children already fetched', state({ hasLoadedChildren: true })],
    ['node expanded (collapsing)', state({ isExpanded: true, hasLoadedChildren: true })],
  ])('toggles without fetching when %s', async (_, rowState) => {
    const loadChildren = vi.fn(() => Promise.resolve());
    const handlers = renderNode({ state: rowState, loadChildren });
    fireEvent.click(arrow());
    await waitFor(() => expect(handlers.onExpand).toHaveBeenCalledWith('n'));
    expect(loadChildren).not.toHaveBeenCalled();
  });

  it('stays collapsed when the fetch fails', async () => {
    const loadChildren = vi.fn(() => Promise.reject('Query failed: db error'));
    const handlers = renderNode({ loadChildren });
    fireEvent.click(arrow());
    await waitFor(() => expect(loadChildren).toHaveBeenCalled());
    await Promise.resolve();
    expect(handlers.onExpand).not.toHaveBeenCalled();
  });
});

describe('TreeNode row', () => {
  it('selects on click without the click reaching enclosing rows', () => {
    const handlers = renderNode();
    fireEvent.click(screen.getByRole('treeitem'));
    expect(handlers.onSelect).toHaveBeenCalledWith(node);
    expect(handlers.onParentClick).not.toHaveBeenCalled();
  });

  it('carries the tree roles, indentation and state marks', () => {
    renderNode({ state: state({ isSelected: true, isFocused: true, error: 'Failed' }) });
    const row = screen.getByRole('treeitem');
    expect(row).toHaveAttribute('aria-expanded', 'false');
    expect(row).toHaveAttribute('aria-selected', 'true');
    expect(row).toHaveAttribute('data-focused');
    expect(row).toHaveAttribute('tabindex', '-1');
    expect(row.style.paddingLeft).toBe('36px');
    expect(screen.getByLabelText('Failed')).toBeInTheDocument();
  });

  it('has no aria-expanded for a node without children', () => {
    renderNode({ node: child });
    expect(screen.getByRole('treeitem')).not.toHaveAttribute('aria-expanded');
  });

  it('builds its class list from the class set and sets only the indentation inline', () => {
    renderNode({
      state: state({ isFocused: true }),
      getNodeClassName: () => 'extra',
    });
    const row = screen.getByRole('treeitem');
    expect(row.className).toBe('row foc extra');
    expect(row.getAttribute('style')).toBe('padding-left: 36px;');
  });

  it('tells its level, set size and place, and draws no group without child rows to hold', () => {
    const expanded = state({ isExpanded: true, hasLoadedChildren: true });
    renderNode({ state: expanded, setSize: 4, posInSet: 2 });
    const row = screen.getByRole('treeitem');
    expect([
      row.getAttribute('aria-level'),
      row.getAttribute('aria-setsize'),
      row.getAttribute('aria-posinset'),
    ]).toEqual(['3', '4', '2']);
    expect(screen.queryByRole('group')).toBeNull();
  });
});
