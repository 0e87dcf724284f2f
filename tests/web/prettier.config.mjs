// The front end's format: the 120 columns of the rest of the code, single quotes.
export default {
  printWidth: 120,
  singleQuote: true,
};
