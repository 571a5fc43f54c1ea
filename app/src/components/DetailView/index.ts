export * from './DetailView';
export { HeldMark } from './HeldMark';
