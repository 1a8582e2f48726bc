#pragma once

#include <QPixmap>

#include <thread>

namespace ui {

// Registers the pictures compiled into this static library (the linker would drop their initialiser) and
// gives the application its icon. Safe to call more than once.
void loadResources();

// The wait window's logo, 226 x 135 in the window's units, drawn for a display of that many pixels per unit:
// from the large artwork wherever a unit is more than one pixel, so that it stays sharp at 125 % and beyond.
QPixmap logoFor(qreal devicePixelRatio);

// The pictures the first windows show (the icon's sizes, the logo), decoded on a thread of its own from its making,
// while the first window is being made, where the platform allows it (picturesDecodedBeside()): loadResources()
// and logoFor() take them from there, and decode any it has not decoded yet. Needs a QApplication.
bool picturesDecodedBeside(); // defined per platform

class PicturesDecoded {
public:
    PicturesDecoded();
    // Until every picture is decoded, so that none is decoded twice.
    void wait();

private:
    std::jthread m_thread;
};

} // namespace ui
