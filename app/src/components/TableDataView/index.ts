export { TableDataView, type TableDataViewProps } from './TableDataView';
