import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { render, type RenderOptions } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';

function Providers({ children }: { children: ReactNode }) {
  return (
    <MantineProvider env="test" defaultColorScheme="dark">
      <ModalsProvider>{children}</ModalsProvider>
    </MantineProvider>
  );
}

/** Renders inside the page's providers, as the page does. */
export function renderWithProviders(ui: ReactElement, options?: RenderOptions) {
  return render(ui, { wrapper: Providers, ...options });
}
