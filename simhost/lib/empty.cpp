// A host library whose functions are not written yet.
