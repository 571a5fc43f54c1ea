export { QueryResults, type QueryResultsProps } from './QueryResults';
