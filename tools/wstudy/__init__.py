"""The study tools of the W study: ws_sweep (runs, their records and the
study's tables) and ws_plot (figures)."""
