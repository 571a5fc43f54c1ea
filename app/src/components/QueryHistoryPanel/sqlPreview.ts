const PREVIEW_LENGTH = 100;

/** A statement on one line: white space runs as single spaces, cut to 100 characters with "...". */
export function sqlPreview(sql: string): string {
  const line = sql.replace(/\s+/g, ' ').trim();
  return line.length > PREVIEW_LENGTH ? `${line.slice(0, PREVIEW_LENGTH)}...` : line;
}
