import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../test/render';
import { TreePanel } from './TreePanel';

describe('TreePanel', () => {
  it('draws the empty form with its defaults instead of the tree and the menu', () => {
    const onAdd = vi.fn();
    renderWithProviders(
      <TreePanel
        title="Database"
        isEmpty
        onAdd={onAdd}
        onRefresh={vi.fn()}
        contextMenu={<p>menu</p>}
      >
        <p>row</p>
      </TreePanel>,
    );
    expect(screen.getByText('No items configured')).toBeInTheDocument();
    expect(screen.queryByRole('tree')).toBeNull();
    expect(screen.queryByText('row')).toBeNull();
    expect(screen.queryByText('menu')).toBeNull();
    expect(screen.queryByLabelText('Refresh')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Add your first item' }));
    expect(onAdd).toHaveBeenCalledTimes(1);
  });

  it('draws the rows in a focusable tree, then the context menu', () => {
    const onRefresh = vi.fn();
    renderWithProviders(
      <TreePanel
        title="Database"
        isEmpty={false}
        onAdd={vi.fn()}
        addTitle="Add Server"
        onRefresh={onRefresh}
        contextMenu={<p>menu</p>}
      >
        <p>row</p>
      </TreePanel>,
    );
    const tree = screen.getByRole('tree');
    expect(tree).toHaveAttribute('tabindex', '0');
    expect(tree).toHaveTextContent('row');
    expect(screen.getByText('menu')).toBeInTheDocument();
    expect(screen.getByLabelText('Add Server')).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText('Refresh'));
    expect(onRefresh).toHaveBeenCalledTimes(1);
  });
});
