// Punto de entrada de Brenvia.
#include "aplicacion/arranque.h"

int main() { return brenvia::aplicacion::arranque(); }
