// Lints the front end (web/) and these tests; run from the repository's root (npm run lint).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/**', 'tests/web/artifacts/**'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: globals.browser },
    rules: {
      // The native side's entries are the only globals; everything else is imported.
      'no-restricted-syntax': [
        'error',
        {
          selector: "AssignmentExpression > MemberExpression.left[object.name='window']",
          message: 'No window globals: export it from a module.',
        },
        {
          selector: "CallExpression[callee.name='api'][arguments.0.type!='Literal']",
          message: 'Name the command literally, so that every command the page calls can be found.',
        },
      ],
      'no-unused-vars': ['error', { caughtErrors: 'none' }],
    },
  },
  {
    // theme.js is a classic script: it must run before the first paint, before any module.
    files: ['web/theme.js'],
    languageOptions: { sourceType: 'script' },
  },
  {
    files: ['tests/web/**/*.mjs'],
    // The tests run in node and hand functions to the page, which run in the browser.
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
];
