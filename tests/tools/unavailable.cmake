# Stands in for a tools test that cannot run here: fails with the reason.
message(FATAL_ERROR "${WS_REASON}")
