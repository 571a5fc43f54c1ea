import { screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../test/render';
import { IndexDetailView, type IndexDetailViewProps } from './IndexDetailView';

const base: IndexDetailViewProps = {
  schemaName: 'public',
  tableName: 'orders',
  indexName: 'orders_pkey',
  columns: ['id'],
  isUnique: false,
  isPrimary: false,
};

/** The value under a metadata label. */
const valueOf = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

describe('IndexDetailView', () => {
  it.each([
    { isPrimary: true, isUnique: true, badge: 'Primary Key', type: 'Primary Key' },
    { isPrimary: false, isUnique: true, badge: 'Unique', type: 'Unique Index' },
    { isPrimary: false, isUnique: false, badge: null, type: 'Non-Unique Index' },
  ])(
    'primary $isPrimary, unique $isUnique: badge $badge',
    ({ isPrimary, isUnique, badge, type }) => {
      renderWithProviders(<IndexDetailView {...base} isPrimary={isPrimary} isUnique={isUnique} />);
      expect(valueOf('Type')).toBe(type);
      const header = screen.getByRole('heading', { name: 'orders_pkey' }).parentElement!;
      const badges = ['Primary Key', 'Unique'].filter((text) => within(header).queryByText(text));
      expect(badges).toEqual(badge ? [badge] : []);
    },
  );

  it.each([
    { columns: ['tenant', 'created_at', 'id'], rows: ['1tenant', '2created_at', '3id'] },
    { columns: ['lower(name)'], rows: ['1lower(name)'] },
    { columns: ['id', 'lower(name)', '(a + b)'], rows: ['1id', '2lower(name)', '3(a + b)'] },
  ])(
    'numbers every key of $columns from 1, expressions too, and counts them',
    ({ columns, rows }) => {
      renderWithProviders(<IndexDetailView {...base} columns={columns} />);
      const items = within(screen.getByRole('list', { name: 'Indexed Columns' })).getAllByRole(
        'listitem',
      );
      expect(items.map((row) => row.textContent)).toEqual(rows);
      expect(valueOf('Column Count')).toBe(String(rows.length));
      expect(valueOf('Schema')).toBe('public');
      expect(valueOf('Table')).toBe('orders');
    },
  );
});
