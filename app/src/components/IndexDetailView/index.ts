export { IndexDetailView, type IndexDetailViewProps } from './IndexDetailView';
