#pragma once

class InteractionView;
class VitrelSession;

// Connects a canvas's input overlay to the session: pointer, wheel and trackpad points are
// mapped from the overlay (which covers exactly the picture) to phone coordinates; keys go
// on unchanged. The callbacks hold the session weakly. GUI thread.
void wireCanvasInput(InteractionView& overlay, VitrelSession& session);
