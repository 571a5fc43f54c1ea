import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { renderWithProviders } from '../../test/render';
import { ErrorBoundary } from './ErrorBoundary';

let failure: unknown = null;

function App() {
  if (failure !== null) throw failure;
  return <p>application</p>;
}

let consoleError: MockInstance<typeof console.error>;

beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  failure = null;
  consoleError.mockRestore();
});

const renderApp = () =>
  renderWithProviders(
    <ErrorBoundary>
      <App />
    </ErrorBoundary>,
  );

describe('ErrorBoundary', () => {
  it('replaces the application with the error panel and logs the error with its stack', () => {
    failure = new Error('boom');
    renderApp();
    expect(screen.queryByText('application')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeInTheDocument();
    expect(screen.getByText('boom')).toBeInTheDocument();
    const logged = consoleError.mock.calls.find(
      ([first]) => first === 'ErrorBoundary caught error:',
    );
    expect(logged?.[1]).toBe(failure);
    expect(String(logged?.[2])).toContain('App');
  });

  it.each([
    ['a thrown text', 'plain text'],
    ['an error without message', new Error('')],
  ])('shows the fallback message for %s', (_, thrown) => {
    failure = thrown;
    renderApp();
    expect(screen.getByText('An unexpected error occurred')).toBeInTheDocument();
  });

  it('renders the application again on "Try Again", and the panel again when the error recurs', () => {
    failure = new Error('boom');
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(screen.getByText('Something went wrong')).toBeInTheDocument();
    failure = null;
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(screen.getByText('application')).toBeInTheDocument();
  });
});
