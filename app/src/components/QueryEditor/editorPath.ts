/** Where the program serves the code editor's `vs` folder; the build copies the editor there. */
export const EDITOR_VS_PATH = '/monaco/vs';
