// The codec plug-in module. Its plug-in factories join here; for now it
// carries the decoder core and the encoder settings that they share.
