// Definitions the library expects from the program that links it.
