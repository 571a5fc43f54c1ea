export { QueryHistoryPanel, type QueryHistoryPanelProps } from './QueryHistoryPanel';
