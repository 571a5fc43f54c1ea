// The texts the table menu puts on the clipboard.
import { quoteIdentifier } from '../../sqlNames';
import type { TreeNodeOf } from '../../types';

function qualifiedTable({ target }: TreeNodeOf<'table'>): string {
  return `${quoteIdentifier(target.schemaName)}.${quoteIdentifier(target.tableName)}`;
}

export function selectStatement(node: TreeNodeOf<'table'>): string {
  return `SELECT * FROM ${qualifiedTable(node)} LIMIT 100;`;
}

export function insertStatement(node: TreeNodeOf<'table'>): string {
  return `INSERT INTO ${qualifiedTable(node)} (column1, column2) VALUES (value1, value2);`;
}
