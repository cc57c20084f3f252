// Compiled only to build the test sources' shared precompiled headers.
