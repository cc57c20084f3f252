// A module that breaks the runtime floor on purpose, so that the floor check is seen to fail:
// it needs GCC 5's sized operator delete, and it is linked with a search path.
#include <new>

struct Piece {
  int value;
};

extern "C" __attribute__((visibility("default"))) void releasePiece(Piece *piece) {
  ::operator delete(piece, sizeof(Piece));
}
