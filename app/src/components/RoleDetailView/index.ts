export { RoleDetailView, type RoleDetailViewProps } from './RoleDetailView';
