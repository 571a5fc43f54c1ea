// The page imports the style sheets of the Mantine components it uses one by one (src/mantineStyles.ts):
// a component added without its sheet would draw unstyled, so the build fails instead.
import type { Plugin } from 'vite';

// A component's class names come from `<Name>.module.css.mjs`; its sheet is `styles/<Name>.css`.
const CLASS_MODULE = /@mantine[\\/]core[\\/]esm[\\/].*[\\/]([A-Za-z]+)\.module\.css\.mjs$/;
const STYLE_SHEET = /@mantine[\\/]core[\\/]styles[\\/]([A-Za-z-]+)\.css$/;

/** The components among `moduleIds` whose style sheet is not among them, sorted. */
export function componentsWithoutStyles(moduleIds: Iterable<string>): string[] {
  const used = new Set<string>();
  const styled = new Set<string>();
  for (const id of moduleIds) {
    const component = CLASS_MODULE.exec(id)?.[1];
    if (component) used.add(component);
    const sheet = STYLE_SHEET.exec(id)?.[1];
    if (sheet) styled.add(sheet);
  }
  return [...used].filter((name) => !styled.has(name)).sort();
}

export function mantineStyles(): Plugin {
  return {
    name: 'sondrel-mantine-styles',
    apply: 'build',
    generateBundle(_, bundle) {
      // The modules whose code the output holds (the import graph also has every component the
      // library's index names).
      const ids = Object.values(bundle).flatMap((file) =>
        file.type === 'chunk' ? Object.keys(file.modules) : [],
      );
      const missing = componentsWithoutStyles(ids);
      if (missing.length > 0) {
        this.error(
          `Mantine components without their style sheet in src/mantineStyles.ts: ${missing.join(', ')}`,
        );
      }
    },
  };
}
