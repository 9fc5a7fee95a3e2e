// qzdisplay's view, annotation and code-text commands:
//   view FILE [PAGE] --window W,H[,BPP] --do "OP ARGS"...
//   ann IMAGE PAGE list|add KIND X Y W H [FIELD=VALUE...]|delete-all|draw OUT
//   errtext CODE SIZE
// Gives the exit status, 1 for a usage error, -1 for another command.
#pragma once

int qzdisplay_annotate_command(int argc, char** argv);
