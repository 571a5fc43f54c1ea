import { Center, Stack, Text, Title } from '@mantine/core';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../../kit';

export interface ErrorBoundaryProps {
  children: ReactNode;
}

interface ErrorBoundaryState {
  failed: boolean;
  error: unknown;
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : 'An unexpected error occurred';
}

/** Replaces the whole application with an error panel when rendering throws. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { failed: false, error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { failed: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('ErrorBoundary caught error:', error, info.componentStack);
  }

  private retry = () => this.setState({ failed: false, error: null });

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <Center h="100vh">
        <Stack align="center" gap="md">
          <Text fz={48} lh={1} aria-hidden>
            ⚠️
          </Text>
          <Title order={3}>Something went wrong</Title>
          <Text c="dimmed" ta="center" maw={400}>
            {messageOf(this.state.error)}
          </Text>
          <Button onClick={this.retry}>Try Again</Button>
        </Stack>
      </Center>
    );
  }
}
