export { FunctionSourceView, type FunctionSourceViewProps } from './FunctionSourceView';
