// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { componentsWithoutStyles } from './mantineStyles.ts';

const core = '/app/node_modules/@mantine/core';

describe('componentsWithoutStyles', () => {
  it.each([
    [
      'a component with its sheet',
      [`${core}/esm/components/Button/Button.module.css.mjs`, `${core}/styles/Button.css`],
      [],
    ],
    [
      'a component without one, also one kept outside components/',
      [
        `${core}/esm/components/Tooltip/Tooltip.module.css.mjs`,
        `${core}/esm/utils/InlineInput/InlineInput.module.css.mjs`,
        `${core}/styles/Button.css`,
      ],
      ['InlineInput', 'Tooltip'],
    ],
    ['a sheet without its component', [`${core}/styles/default-css-variables.css`], []],
    [
      'the whole library sheet does not count',
      [`${core}/esm/components/Text/Text.module.css.mjs`, `${core}/styles.css`],
      ['Text'],
    ],
  ])('%s', (_, ids, expected) => {
    expect(componentsWithoutStyles(ids)).toEqual(expected);
  });
});
