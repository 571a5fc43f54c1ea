import { act, fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { GetTableDataRequest, GetTableDataResponse, Row } from '../../api/types';
import { installPendingBridge, type PendingCall } from '../../test/fakeBridge';
import { bodyRowTexts, renderWithProviders } from '../../test/render';
import { TableDataView, type TableDataViewProps } from './TableDataView';
import { cellText } from './tableData';

let calls: PendingCall[];

beforeEach(() => {
  calls = installPendingBridge();
});

const requestOf = (call: PendingCall) => call.args.request as GetTableDataRequest;

const columns = [
  { name: 'id', dataType: 'integer', isNullable: false },
  { name: 'label', dataType: 'text', isNullable: true },
];

/** A page answer whose rows are labelled with `tag` and their row number. */
function answer(tag: string, total: number, count = Math.min(total, 3)): GetTableDataResponse {
  const rows: Row[] = Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    label: `${tag}-${i}`,
  }));
  return { columns, rows, totalCount: total, hasMore: false };
}

const A: TableDataViewProps = { schemaName: 'public', tableName: 'alpha', serverId: 's1' };
const B: TableDataViewProps = { schemaName: 'sales', tableName: 'beta', serverId: 's1' };

function view(props: TableDataViewProps) {
  return <TableDataView {...props} />;
}

function renderView(props: TableDataViewProps) {
  const result = renderWithProviders(view(props));
  return { ...result, show: (next: TableDataViewProps) => result.rerender(view(next)) };
}

async function settle(call: PendingCall, outcome: GetTableDataResponse | { fail: unknown }) {
  await act(async () => {
    if ('fail' in outcome) call.reject(outcome.fail);
    else call.resolve(outcome);
  });
}

const button = (name: string) => screen.getByRole('button', { name });

describe('TableDataView', () => {
  it.each([
    { total: 0, count: '0 rows', pager: null },
    { total: 1, count: '1 rows', pager: null },
    { total: 100, count: '100 rows', pager: null },
    { total: 101, count: '101 rows', pager: 'Page 1 of 2' },
    { total: 1234567, count: '1,234,567 rows', pager: 'Page 1 of 12346' },
  ])('a table of $total rows reads "$count" with pager $pager', async ({ total, count, pager }) => {
    renderView(A);
    expect(requestOf(calls[0])).toEqual({
      schemaName: 'public',
      tableName: 'alpha',
      limit: 100,
      offset: 0,
    });
    expect(calls[0]).toMatchObject({ command: 'db_get_table_data', args: { serverId: 's1' } });
    await settle(calls[0], answer('a', total));
    expect(screen.getByRole('heading', { name: 'public.alpha' })).toBeInTheDocument();
    expect(screen.getByText(count)).toBeInTheDocument();
    expect(screen.getByText('label')).toBeInTheDocument();
    if (pager === null) {
      expect(screen.queryByText(/^Page /)).toBeNull();
      expect(screen.queryByRole('button', { name: '→' })).toBeNull();
    } else {
      expect(screen.getByText(pager)).toBeInTheDocument();
      expect(button('⟪')).toBeDisabled();
      expect(button('←')).toBeDisabled();
      expect(button('→')).toBeEnabled();
      expect(button('⟫')).toBeEnabled();
    }
  });

  it('pages forward and to the ends, keeping the rows in view while a page loads', async () => {
    renderView(A);
    await settle(calls[0], answer('p1', 250));
    fireEvent.click(button('→'));
    expect(requestOf(calls[1]).offset).toBe(100);
    expect(screen.getByText('p1-0')).toBeInTheDocument();
    expect(screen.queryByText('Loading data...')).toBeNull();
    await settle(calls[1], answer('p2', 250));
    expect(screen.getByText('Page 2 of 3')).toBeInTheDocument();
    expect(screen.getByText('p2-0')).toBeInTheDocument();
    expect(button('←')).toBeEnabled();

    fireEvent.click(button('⟫'));
    expect(requestOf(calls[2]).offset).toBe(200);
    await settle(calls[2], answer('p3', 250, 50));
    expect(screen.getByText('Page 3 of 3')).toBeInTheDocument();
    expect(button('→')).toBeDisabled();
    expect(button('⟫')).toBeDisabled();
    expect(button('⟪')).toBeEnabled();

    fireEvent.click(button('⟪'));
    expect(requestOf(calls[3]).offset).toBe(0);
  });

  it('shows "Loading data..." only while no rows are held, and a failure alone with its reason', async () => {
    renderView(A);
    expect(screen.getByText('Loading data...')).toBeInTheDocument();
    await settle(calls[0], { fail: 'Query failed: relation "public.orders" does not exist' });
    expect(
      screen.getByText(
        'Failed to load data: Query failed: relation "public.orders" does not exist',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole('heading')).toBeNull();
  });

  it('shows the message of an error object after the fixed text', async () => {
    renderView(A);
    await settle(calls[0], { fail: new Error('bridge gone') });
    expect(screen.getByText('Failed to load data: bridge gone')).toBeInTheDocument();
  });

  it('drops the answer of a page that a later page superseded', async () => {
    renderView(A);
    await settle(calls[0], answer('p1', 350));
    fireEvent.click(button('→'));
    fireEvent.click(button('→'));
    const [, second, third] = calls;
    expect([requestOf(second).offset, requestOf(third).offset]).toEqual([100, 200]);

    await settle(second, answer('p2', 350));
    expect(screen.getByText('p1-0')).toBeInTheDocument();
    await settle(third, answer('p3', 350));
    expect(screen.getByText('p3-0')).toBeInTheDocument();
    expect(screen.getByText('Page 3 of 4')).toBeInTheDocument();
  });

  it('drops a late answer or failure of the previous table', async () => {
    const { show } = renderView(A);
    await settle(calls[0], answer('a', 500));
    fireEvent.click(button('→'));
    const lateA = calls[1];

    show(B);
    // The new heading shows at once over the held rows; paging starts again at page one.
    expect(screen.getByRole('heading', { name: 'sales.beta' })).toBeInTheDocument();
    expect(screen.getByText('a-0')).toBeInTheDocument();
    expect(requestOf(calls[2])).toMatchObject({
      schemaName: 'sales',
      tableName: 'beta',
      offset: 0,
    });

    await settle(calls[2], answer('b', 7));
    await settle(lateA, answer('a-late', 500));
    expect(screen.getByText('b-0')).toBeInTheDocument();
    expect(screen.queryByText('a-late-0')).toBeNull();
    expect(screen.getByText('7 rows')).toBeInTheDocument();

    show(A);
    expect(requestOf(calls[3]).offset).toBe(0);
    await settle(calls[3], answer('a', 500));
    show(B);
    await settle(calls[4], answer('b', 7));
    await settle(calls[3], { fail: 'late failure' });
    expect(screen.queryByText('Failed to load data')).toBeNull();
    expect(screen.getByText('b-0')).toBeInTheDocument();
  });

  it('writes each kind of cell, a JSON null and a negative zero as what they are', async () => {
    renderView(A);
    const kinds = [
      ...columns,
      { name: 'doc', dataType: 'jsonb', isNullable: true },
      { name: 'f', dataType: 'double precision', isNullable: true },
    ];
    // As the back end sends them: a json scalar as its JSON text, SQL NULL as null.
    const rows = [
      { id: null, label: { a: [1, 'x'] }, doc: 'null', f: -0 },
      { id: 2, label: null, doc: '"(NULL)"', f: 0 },
    ];
    await settle(calls[0], { columns: kinds, rows, totalCount: 2, hasMore: false });
    expect(bodyRowTexts()).toEqual([
      ['(NULL)', '{"a":[1,"x"]}', 'null', '-0'],
      ['2', '(NULL)', '"(NULL)"', '0'],
    ]);
  });

  it.each([
    [null, '(NULL)'],
    [undefined, '(NULL)'],
    [[1, 2], '[1,2]'],
    [{ k: 'v' }, '{"k":"v"}'],
    [true, 'true'],
    [false, 'false'],
    [42, '42'],
    [1.5, '1.5'],
    [-0, '-0'],
    [0, '0'],
    [-1.5, '-1.5'],
    ['null', 'null'],
    ['"123"', '"123"'],
    ['plain', 'plain'],
    ['', ''],
  ])('cell %j reads %j', (value, text) => {
    expect(cellText(value)).toBe(text);
  });
});
