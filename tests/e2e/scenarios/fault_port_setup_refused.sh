# The chip refuses the flow-control request (`request-fail flow-control`): FT_SetFlowControl
# returns FT_IO_ERROR, and the utility, which judges its port set-up by that call's status
# alone, shows "USB Port Error" and sends nothing; so does a second Transfer. A refused baud
# rate, by contrast, goes unnoticed (unit test RefusedBaudRateGoesUnnoticed).
e2e_use_utility "$SAMPLE_EXE"
e2e_driver installed
e2e_meter_config "request-fail flow-control"
e2e_drive < <(
  e2e_steps_start
  e2e_steps_transfer "USB Port Error" error
  e2e_steps_transfer "USB Port Error" error
  e2e_steps_exit
)
e2e_check_no_frames
e2e_check_count "$COUNTS_OUT" flow-control 2
