export { ServerStatsPanel, type ServerStatsPanelProps } from './ServerStatsPanel';
