#pragma once

#include <QPixmap>

// The program's logo, a picture caught on a hook, drawn at any size (the
// splash window and the window icon; data/grabwell.svg is the same drawing).
QPixmap drawLogo(int side);
