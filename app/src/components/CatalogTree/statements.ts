// The texts the table menu puts on the clipboard.
import type { TreeNodeOf } from '../../types';

/** A name between double quotes, each double quote inside it doubled. */
export function quoteIdentifier(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

function qualifiedTable({ target }: TreeNodeOf<'table'>): string {
  return `${quoteIdentifier(target.schemaName)}.${quoteIdentifier(target.tableName)}`;
}

export function selectStatement(node: TreeNodeOf<'table'>): string {
  return `SELECT * FROM ${qualifiedTable(node)} LIMIT 100;`;
}

export function insertStatement(node: TreeNodeOf<'table'>): string {
  return `INSERT INTO ${qualifiedTable(node)} (column1, column2) VALUES (value1, value2);`;
}

/** Writes to the clipboard; a failed write goes unreported. */
export function copyText(text: string): void {
  navigator.clipboard?.writeText(text).catch(() => undefined);
}
