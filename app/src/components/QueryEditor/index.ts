export { preloadEditor } from './editorLoader';
export { DEFAULT_QUERY_TEXT, QueryEditor, type QueryEditorProps } from './QueryEditor';
