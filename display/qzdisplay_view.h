// qzdisplay's drawing commands:
//   render FILE OUT [PAGE] [--scale H,V | --fit M | --zoom FROM:TO |
//          --zoomrect L,T,W,H] [--scroll X,Y] [--rect X,Y,W,H]
//          [--select SHAPE,X,Y,W,H]... [--log-bands] [--print-state] [--raw]
//   point FILE TYPE X Y;  rect FILE TYPE X Y W H
//   palette A|B|grey N;  palette cut FILE N
// Gives the exit status, 1 for a usage error, -1 for a command that is not
// one of these.
#pragma once

int qzdisplay_view_command(int argc, char** argv);
