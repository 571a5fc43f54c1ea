export { SaveWarning } from './SaveWarning';
