# Transfer again while a transfer runs: it starts over from scratch (the meter sees a second
# DATABASE, then the whole database), and only one "Transfer Complete!" follows.
e2e_use_utility "$SAMPLE_EXE"
e2e_driver installed
# The meter makes a file as block 49 (frame 50) arrives: the transfer is under way.
e2e_meter_config "signal-at 50 $(e2e_win "$WORK/frame50")"
e2e_drive <<'EOF'
launch ${E2E_APP}
wait-window
move 0 0
menu 32779
wait-file ${E2E_WORK}\frame50 30000
menu 32779
# A restart sends all 550 steps again (the frame log says so below).
expect-box "Transfer Complete!" info 60000
expect-no-box 2000
usable
menu 32771
wait-exit 0
EOF
e2e_check_frames --image "$APP" --frames "$FRAMES_OUT" --expect some,full --database-out "$DB_OUT" \
  --min-median-gap-ms 8
