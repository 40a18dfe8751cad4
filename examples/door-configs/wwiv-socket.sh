#!/bin/sh
# Peerscope from a WWIV chain in Exec Mode "DOOR32 (Socket)". WWIV's chain
# editor keeps 79 characters of a command line, too few for the settings, so
# they are here. Copy this file into the door's directory (beside qeldir.cfg
# and the node1.cfg, node2.cfg, ... files), make it executable, and give the
# chain the command line
#
#   /bbs/doors/peerscope/wwiv-socket.sh %N %H
#
# (%N the node number, %H the caller's socket). The door must be on the PATH
# WWIV runs with.
cd "$(dirname "$0")" || exit 1
# WWIV hands over the caller's own telnet socket and stops reading it.
export PEERSCOPE_COM1="telnet:fd:$2"
# wwivd started from a shell leaves that terminal to every node and door: it
# is not the sysop's screen.
export PEERSCOPE_DISPLAY=none
# The users file live from WWIV's own user list (take the # off, with WWIV's
# directory): see PEERSCOPE_USERS in man peerscope.
#export PEERSCOPE_USERS=wwiv:/wwiv
exec peerscope "node$1.cfg"
