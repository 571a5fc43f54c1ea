export {
  AGGREGATE_FUNCTIONS,
  SCALAR_FUNCTIONS,
  SQL_KEYWORDS,
  type BuiltinFunction,
} from './builtins';
export {
  detectContext,
  extractTableAliases,
  type CompletionContext,
  type TableTarget,
} from './context';
export {
  MAX_SUGGESTIONS,
  SqlCompletionProvider,
  buildCompletionItems,
  type CompletionItem,
  type CompletionNamespace,
} from './SqlCompletionProvider';
