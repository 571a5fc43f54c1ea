import './mantineStyles';
import './global.css';
// Points the code editor's loader at the program's own copy before any editor mounts.
import './components/QueryEditor/editorLoader';
// Listens to the command client for lost and answered sessions before any call is made.
import './stores/sessionActions';
// Answers the host before the window closes.
import './components/LeaveQuestion/windowClose';
import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppLayout } from './components/AppLayout/AppLayout';
import { ErrorBoundary } from './components/ErrorBoundary/ErrorBoundary';
import { theme } from './theme';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MantineProvider defaultColorScheme="dark" theme={theme}>
      <ModalsProvider>
        <ErrorBoundary>
          <AppLayout />
        </ErrorBoundary>
      </ModalsProvider>
    </MantineProvider>
  </StrictMode>,
);
