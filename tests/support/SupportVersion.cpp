// Keeps each support library non-empty whatever helpers it holds at the moment.
int keysteadTestSupportVersion = 1;
