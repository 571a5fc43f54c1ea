import { act, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { QueryResult } from '../../api/types';
import { renderWithProviders } from '../../test/render';
import { QueryResults } from './QueryResults';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Pins the page's default number format to English, whatever the machine's locale. */
function englishLocale() {
  const original = Number.prototype.toLocaleString;
  vi.spyOn(Number.prototype, 'toLocaleString').mockImplementation(function (this: number) {
    return original.call(this, 'en-US');
  });
}

function result(fields: Partial<QueryResult>): QueryResult {
  return {
    executionId: 'e1',
    columns: [{ name: 'n', dataType: 'int4', isNullable: true }],
    rows: [{ n: 1 }],
    hasMore: false,
    ...fields,
  };
}

const rowsOf = (count: number) => Array.from({ length: count }, (_, n) => ({ n }));

describe('QueryResults header', () => {
  it.each([
    [{ rows: rowsOf(1000), totalRowCount: 5432 }, '1,000 rows (showing first 1000 of 5,432)'],
    [{ rows: rowsOf(1000), totalRowCount: 1000 }, '1,000 rows'],
    [{ rows: rowsOf(3) }, '3 rows'],
    [{ rows: rowsOf(1), totalRowCount: 0 }, '1 rows'],
  ])('reads the row count %#', (fields, text) => {
    englishLocale();
    renderWithProviders(<QueryResults result={result(fields)} />);
    expect(screen.getByText(/rows/).textContent).toBe(text);
    expect(screen.queryByText('More results available')).toBeNull();
  });

  it('shows the duration badge and "More results available" when given', () => {
    const { rerender } = renderWithProviders(
      <QueryResults result={result({ hasMore: true })} executionTimeMs={999} />,
    );
    expect(screen.getByText('999ms')).toBeInTheDocument();
    expect(screen.getByText('More results available')).toBeInTheDocument();
    rerender(<QueryResults result={result({})} executionTimeMs={1000} />);
    expect(screen.getByText('1.00s')).toBeInTheDocument();
  });

  it('shows the age at once, then every second, and anew for a new result', () => {
    vi.useFakeTimers({ now: 100_000 });
    const { rerender } = renderWithProviders(
      <QueryResults result={result({})} executedAt={100_000 - 4_000} />,
    );
    expect(screen.getByText('just now')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByText('5s ago')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(56_000));
    expect(screen.getByText('1m ago')).toBeInTheDocument();
    rerender(<QueryResults result={result({})} executedAt={Date.now()} />);
    expect(screen.getByText('just now')).toBeInTheDocument();
  });

  it.each([
    [{ columns: [], rows: [] }, 10000, '10,000 rows affected'],
    [{ columns: [], rows: [] }, 0, '0 rows affected'],
  ])('a data change without rows shows what it wrote %#', (fields, rowsAffected, text) => {
    englishLocale();
    renderWithProviders(
      <QueryResults result={result(fields)} rowsAffected={rowsAffected} executionTimeMs={5} />,
    );
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByText('No results returned')).toBeNull();
    expect(screen.queryByRole('table')).toBeNull();
  });

  it('a data change that returns rows (RETURNING) shows its rows', () => {
    renderWithProviders(<QueryResults result={result({ rows: rowsOf(2) })} rowsAffected={2} />);
    expect(screen.getByText('2 rows')).toBeInTheDocument();
    expect(screen.queryByText(/affected/)).toBeNull();
    expect(screen.getByRole('table')).toBeInTheDocument();
  });

  it('a statement without a result set (DDL, SET) shows only "No results returned"', () => {
    renderWithProviders(
      <QueryResults result={result({ columns: [], rows: [] })} executionTimeMs={5} />,
    );
    expect(screen.getByText('No results returned')).toBeInTheDocument();
    expect(screen.queryByRole('table')).toBeNull();
    expect(screen.queryByText('5ms')).toBeNull();
  });

  it.each([
    ['a query that matched nothing', undefined],
    ['a data change with RETURNING that changed nothing', 0],
  ])('%s shows its column headers and "0 rows"', (_, rowsAffected) => {
    const columns = [
      { name: 'id', dataType: 'int4', isNullable: true },
      { name: 'name', dataType: 'text', isNullable: true },
    ];
    renderWithProviders(
      <QueryResults
        result={result({ columns, rows: [], totalRowCount: 0 })}
        executionTimeMs={5}
        rowsAffected={rowsAffected}
      />,
    );
    expect(screen.getByText('0 rows')).toBeInTheDocument();
    expect(screen.getByText('5ms')).toBeInTheDocument();
    const table = screen.getByRole('table');
    expect(
      within(table)
        .getAllByRole('columnheader')
        .map((th) => th.textContent),
    ).toEqual(['idint4', 'nametext']);
    expect(within(table).getAllByRole('row')).toHaveLength(1);
    expect(screen.queryByText('No results returned')).toBeNull();
  });

  it('a COMMIT the server rolled back says so, with the word ROLLBACK', () => {
    renderWithProviders(
      <QueryResults result={result({ columns: [], rows: [] })} executionTimeMs={1} rolledBack />,
    );
    expect(screen.getByRole('status')).toHaveTextContent(
      'Transaction rolled back: the server answered ROLLBACK, nothing was committed',
    );
    expect(screen.queryByText('No results returned')).toBeNull();
  });
});

describe('QueryResults server messages', () => {
  const notices = [
    { severity: 'NOTICE', message: 'first' },
    { severity: 'WARNING', message: 'there is no transaction in progress', hint: 'start one' },
  ];

  it.each([
    ['rows', result({ rows: rowsOf(2) }), false],
    ['no result set', result({ columns: [], rows: [] }), false],
    ['a COMMIT rolled back', result({ columns: [], rows: [] }), true],
  ])('shows each message in order, with %s under them', (_, shown, rolledBack) => {
    englishLocale();
    renderWithProviders(
      <QueryResults
        result={shown}
        notices={notices}
        noticesDropped={1500}
        rolledBack={rolledBack}
      />,
    );
    const region = screen.getByRole('region', { name: 'Server messages' });
    expect(
      within(region)
        .getAllByRole('listitem')
        .map((item) => item.textContent),
    ).toEqual(['NOTICEfirst', 'WARNINGthere is no transaction in progressHINT: start one']);
    expect(within(region).getByText('1,500 more not kept')).toBeInTheDocument();
    // The outcome of the run is still shown beside them.
    if (rolledBack) expect(screen.getByRole('status')).toBeInTheDocument();
    else if (shown.columns.length) expect(screen.getByText('2 rows')).toBeInTheDocument();
    else expect(screen.getByText('No results returned')).toBeInTheDocument();
  });

  it('shows no messages area when the server said nothing', () => {
    renderWithProviders(<QueryResults result={result({})} notices={[]} />);
    expect(screen.queryByRole('region', { name: 'Server messages' })).toBeNull();
  });
});

describe('QueryResults grid', () => {
  it('shows names and types, (NULL), JSON text and plain values', () => {
    // As the back end sends them: json scalars as their JSON text, SQL NULL as null.
    renderWithProviders(
      <QueryResults
        result={result({
          columns: [
            { name: 'id', dataType: 'int4', isNullable: false },
            { name: 'doc', dataType: 'jsonb', isNullable: true },
            { name: 'tags', dataType: 'jsonb', isNullable: true },
            { name: 'flag', dataType: 'bool', isNullable: true },
            { name: 'note', dataType: 'text', isNullable: true },
            { name: 'id', dataType: 'text', isNullable: true },
            { name: 'f', dataType: 'float8', isNullable: true },
          ],
          rows: [
            { id: 7, doc: { a: [1, 'x'] }, tags: ['p', null], flag: false, note: null, f: -0 },
            { id: 8, doc: '"plain"', tags: [], flag: true, f: 0 },
            { id: 9, doc: 'null', tags: '"123"', flag: null, note: 'null', f: -2.5 },
          ],
        })}
      />,
    );
    const [head, ...rows] = screen.getAllByRole('row');
    expect(
      within(head)
        .getAllByRole('columnheader')
        .map((th) => th.textContent),
    ).toEqual(['idint4', 'docjsonb', 'tagsjsonb', 'flagbool', 'notetext', 'idtext', 'ffloat8']);
    const texts = rows.map((row) =>
      within(row)
        .getAllByRole('cell')
        .map((td) => td.textContent),
    );
    expect(texts).toEqual([
      ['7', '{"a":[1,"x"]}', '["p",null]', 'false', '(NULL)', '7', '-0'],
      ['8', '"plain"', '[]', 'true', '(NULL)', '8', '0'],
      ['9', 'null', '"123"', '(NULL)', 'null', '9', '-2.5'],
    ]);
    const jsonNull = within(rows[2]).getAllByRole('cell')[1].firstElementChild!;
    const sqlNull = within(rows[2]).getAllByRole('cell')[3].firstElementChild!;
    expect(jsonNull.className).not.toBe(sqlNull.className);
    const [nullCell, missingCell] = [rows[0], rows[1]].map(
      (row) => within(row).getAllByRole('cell')[4].firstElementChild!,
    );
    // only a null is muted; a missing value reads the same but plain
    expect(nullCell.className).not.toBe(missingCell.className);
  });

  it('shows each column of a self-join under its own header, repeats keyed as the back end keys them', () => {
    renderWithProviders(
      <QueryResults
        result={result({
          columns: [
            { name: 'id', dataType: 'int4', isNullable: true },
            { name: 'name', dataType: 'text', isNullable: true },
            { name: 'id (2)', dataType: 'int4', isNullable: true },
            { name: 'name (2)', dataType: 'text', isNullable: true },
          ],
          rows: [{ id: 1, name: 'person 1', 'id (2)': 101, 'name (2)': 'person 101' }],
        })}
      />,
    );
    const [head, row] = screen.getAllByRole('row');
    expect(
      within(head)
        .getAllByRole('columnheader')
        .map((th) => th.textContent),
    ).toEqual(['idint4', 'nametext', 'id (2)int4', 'name (2)text']);
    expect(
      within(row)
        .getAllByRole('cell')
        .map((td) => td.textContent),
    ).toEqual(['1', 'person 1', '101', 'person 101']);
  });
});
