import { createTheme } from '@mantine/core';

// The desktop's own faces. Each family in a font list that the system lacks costs a font lookup for
// every text size and weight before the first frame; the library's default lists six such families.
export const theme = createTheme({
  fontFamily: 'system-ui, sans-serif',
  fontFamilyMonospace: 'monospace',
  headings: { fontFamily: 'system-ui, sans-serif' },
});
