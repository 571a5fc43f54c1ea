import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../test/render';
import { flattenVisibleNodes, flattenVisibleRows } from './flattenVisibleNodes';
import { TreeNode } from './TreeNode';
import { TreePanel } from './TreePanel';
import type { KitTreeNode, TreeStateAccessors } from './types';
import { handleTreeKey, useTreeKeyboardNavigation } from './useTreeKeyboardNavigation';

const leaf = (id: string): KitTreeNode => ({ id, name: id, type: 'leaf', hasChildren: false });
const branch = (id: string): KitTreeNode => ({ id, name: id, type: 'branch', hasChildren: true });

// a (expanded) > a1, a2 (expanded) > a2x; b (collapsed, never fetched); c; d (expanded, no children)
const ROOTS = [branch('a'), branch('b'), leaf('c'), branch('d')];
const CHILDREN: Record<string, KitTreeNode[]> = {
  a: [leaf('a1'), branch('a2')],
  a2: [leaf('a2x')],
  d: [],
};
const EXPANDED = new Set(['a', 'a2', 'd']);
const VISIBLE = ['a', 'a1', 'a2', 'a2x', 'b', 'c', 'd'];
const ROW_STYLES = {
  nodeItem: 'row',
  selected: 'sel',
  focused: 'foc',
  arrow: 'arr',
  icon: 'ico',
  name: 'nm',
  errorIcon: 'err',
};

function accessors(focusedId: string | null): TreeStateAccessors {
  return {
    isExpanded: (id) => EXPANDED.has(id),
    isSelected: () => false,
    isFocused: (id) => id === focusedId,
    isLoading: () => false,
    getError: () => null,
    getChildren: (id) => CHILDREN[id] ?? [],
    hasLoadedChildren: (id) => id in CHILDREN,
  };
}

interface HarnessProps {
  roots?: KitTreeNode[];
  focusedId: string | null;
  withDoubleClick?: boolean;
  loadChildren?: (node: KitTreeNode) => Promise<void>;
  handlers: ReturnType<typeof makeHandlers>;
}

function makeHandlers() {
  return {
    onSelect: vi.fn(),
    onExpand: vi.fn(),
    onDoubleClick: vi.fn(),
    setFocused: vi.fn(),
    onOpenMenu: vi.fn(),
  };
}

function Harness({
  roots = ROOTS,
  focusedId,
  withDoubleClick,
  loadChildren,
  handlers,
}: HarnessProps) {
  const acc = accessors(focusedId);
  const { containerRef } = useTreeKeyboardNavigation({
    nodes: roots,
    stateAccessors: acc,
    onSelect: handlers.onSelect,
    onExpand: handlers.onExpand,
    onDoubleClick: withDoubleClick ? handlers.onDoubleClick : undefined,
    loadChildren,
    setFocused: handlers.setFocused,
    onOpenMenu: handlers.onOpenMenu,
  });
  // Flat rows, as a host that draws only the rows in view lays them out.
  const rows = flattenVisibleRows(roots, acc.getChildren, acc.isExpanded);
  return (
    <TreePanel title="Tree" isEmpty={roots.length === 0} containerRef={containerRef}>
      {rows.map(({ node, level, setSize, posInSet }) => (
        <TreeNode
          key={node.id}
          node={node}
          level={level}
          setSize={setSize}
          posInSet={posInSet}
          onSelect={handlers.onSelect}
          onExpand={handlers.onExpand}
          iconMap={{}}
          styles={ROW_STYLES}
          state={{
            isExpanded: acc.isExpanded(node.id),
            isSelected: false,
            isFocused: acc.isFocused(node.id),
            isLoading: false,
            error: null,
            hasLoadedChildren: acc.hasLoadedChildren(node.id),
          }}
        />
      ))}
    </TreePanel>
  );
}

function press(key: string, target: Element = screen.getByRole('tree'), shiftKey = false) {
  // fireEvent returns false when the handler suppressed the default action.
  return !fireEvent.keyDown(target, { key, shiftKey });
}

describe('flattenVisibleNodes', () => {
  it('lists nodes depth-first, descending only into expanded nodes with children', () => {
    const acc = accessors(null);
    const ids = flattenVisibleNodes(ROOTS, acc.getChildren, acc.isExpanded).map((n) => n.id);
    expect(ids).toEqual(VISIBLE);
    const rows = flattenVisibleRows(ROOTS, acc.getChildren, acc.isExpanded);
    // depth, then place among the siblings and their number
    expect(rows.map((r) => `${r.node.id}@${r.level}:${r.posInSet}/${r.setSize}`)).toEqual([
      'a@0:1/4',
      'a1@1:1/2',
      'a2@1:2/2',
      'a2x@2:1/1',
      'b@0:2/4',
      'c@0:3/4',
      'd@0:4/4',
    ]);
  });
});

describe('useTreeKeyboardNavigation', () => {
  type Expect =
    | { focus: string }
    | { expand: string }
    | { select: string }
    | { doubleClick: string }
    | { menu: string }
    | 'nothing';
  const cases: [focused: string | null, key: string, expected: Expect, suppressed: boolean][] = [
    [null, 'ArrowDown', { focus: 'a' }, true],
    ['a1', 'ArrowDown', { focus: 'a2' }, true],
    ['d', 'ArrowDown', { focus: 'a' }, true],
    [null, 'ArrowUp', { focus: 'd' }, true],
    ['a', 'ArrowUp', { focus: 'd' }, true],
    ['b', 'ArrowUp', { focus: 'a2x' }, true],
    ['a2', 'Home', { focus: 'a' }, true],
    [null, 'End', { focus: 'd' }, true],
    [null, 'ArrowRight', 'nothing', false],
    ['a', 'ArrowRight', { focus: 'a1' }, true],
    ['c', 'ArrowRight', 'nothing', true],
    ['d', 'ArrowRight', 'nothing', true],
    [null, 'ArrowLeft', 'nothing', false],
    ['a2', 'ArrowLeft', { expand: 'a2' }, true],
    // the previous row, not the parent: the last descendant of the expanded sibling
    ['b', 'ArrowLeft', { focus: 'a2x' }, true],
    ['a1', 'ArrowLeft', { focus: 'a' }, true],
    ['a', 'ArrowLeft', { expand: 'a' }, true],
    ['c', 'Enter', { select: 'c' }, true],
    ['c', ' ', { select: 'c' }, true],
    [null, 'Enter', 'nothing', false],
    [null, ' ', 'nothing', false],
    ['a2', 'ContextMenu', { menu: 'a2' }, true],
    [null, 'ContextMenu', 'nothing', false],
    ['c', 'Tab', 'nothing', false],
    ['c', 'x', 'nothing', false],
  ];

  // The key table runs against the handler itself; the tests below check the wiring in a panel.
  it.each(cases)('focused %s, key %j', (focused, key, expected, suppressed) => {
    const handlers = makeHandlers();
    const taken = handleTreeKey(key, {
      nodes: ROOTS,
      stateAccessors: accessors(focused),
      onSelect: handlers.onSelect,
      onExpand: handlers.onExpand,
      setFocused: handlers.setFocused,
      onOpenMenu: handlers.onOpenMenu,
    });
    expect(taken).toBe(suppressed);
    const calls = {
      focus: handlers.setFocused.mock.calls,
      expand: handlers.onExpand.mock.calls,
      select: handlers.onSelect.mock.calls.map(([n]) => [n.id]),
      doubleClick: handlers.onDoubleClick.mock.calls.map(([n]) => [n.id]),
      menu: handlers.onOpenMenu.mock.calls.map(([n]) => [n.id]),
    };
    const wanted = { focus: [], expand: [], select: [], doubleClick: [], menu: [] } as Record<
      keyof typeof calls,
      string[][]
    >;
    if (expected !== 'nothing') {
      const [kind, id] = Object.entries(expected)[0] as [keyof typeof calls, string];
      wanted[kind] = [[id]];
    }
    expect(calls).toEqual(wanted);
  });

  it('takes key presses on the tree container and suppresses their default action', () => {
    const handlers = makeHandlers();
    renderWithProviders(<Harness focusedId="a1" handlers={handlers} />);
    expect(press('ArrowDown')).toBe(true);
    expect(handlers.setFocused).toHaveBeenCalledWith('a2');
    expect(press('x')).toBe(false);
  });

  it('Shift+F10 asks for the focused node’s menu as the Menu key does; F10 alone does not', () => {
    const handlers = makeHandlers();
    renderWithProviders(<Harness focusedId="a1" handlers={handlers} />);
    expect(press('F10')).toBe(false);
    expect(handlers.onOpenMenu).not.toHaveBeenCalled();
    const further = vi.fn();
    document.addEventListener('keydown', further);
    expect(press('F10', screen.getByRole('tree'), true)).toBe(true);
    document.removeEventListener('keydown', further);
    expect(handlers.onOpenMenu.mock.calls.map(([n]) => n.id)).toEqual(['a1']);
    // A menu opened by the press must not see it as a key pressed outside itself.
    expect(further).not.toHaveBeenCalled();
  });

  it('Enter opens through onDoubleClick when given and never selects', () => {
    const handlers = makeHandlers();
    renderWithProviders(<Harness focusedId="c" withDoubleClick handlers={handlers} />);
    press('Enter');
    expect(handlers.onDoubleClick).toHaveBeenCalledTimes(1);
    expect(handlers.onDoubleClick.mock.calls[0][0].id).toBe('c');
    expect(handlers.onSelect).not.toHaveBeenCalled();
  });

  it('acts once, on the focused node, for a key pressed on a clicked row', () => {
    const handlers = makeHandlers();
    renderWithProviders(<Harness focusedId="c" withDoubleClick handlers={handlers} />);
    const clickedRow = screen.getAllByRole('treeitem').find((row) => row.textContent === 'a1')!;
    fireEvent.click(clickedRow);
    handlers.onSelect.mockClear();
    press('Enter', clickedRow);
    expect(handlers.onDoubleClick.mock.calls.map(([n]) => n.id)).toEqual(['c']);
    expect(handlers.onSelect).not.toHaveBeenCalled();
  });

  it('ArrowRight on a collapsed, never fetched node fetches its children before expanding', async () => {
    const handlers = makeHandlers();
    const order: string[] = [];
    let finishLoad!: () => void;
    const loadChildren = vi.fn(
      (node: KitTreeNode) =>
        new Promise<void>((resolve) => {
          order.push(`load ${node.id}`);
          finishLoad = resolve;
        }),
    );
    handlers.onExpand.mockImplementation((id: string) => order.push(`expand ${id}`));
    renderWithProviders(<Harness focusedId="b" loadChildren={loadChildren} handlers={handlers} />);
    press('ArrowRight');
    expect(order).toEqual(['load b']);
    finishLoad();
    await waitFor(() => expect(order).toEqual(['load b', 'expand b']));
  });

  it('does nothing in an empty panel, which has no tree container', () => {
    const handlers = makeHandlers();
    renderWithProviders(<Harness roots={[]} focusedId={null} handlers={handlers} />);
    expect(screen.queryByRole('tree')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'ArrowDown' });
    expect(handlers.setFocused).not.toHaveBeenCalled();
  });
});
