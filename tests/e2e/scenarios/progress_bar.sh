# The bar as a person sees it: blank before, an outline with a growing fill during the
# transfer, full while the completion box is up, blank again after it. The meter makes a file
# as frames 150 and 350 arrive and holds its answer to each until the picture is taken, so the
# bar stands still for it however slow the machine; the full and the blank bar are pictures
# taken until the screen shows them.
e2e_use_utility "$SAMPLE_EXE"
e2e_driver installed
e2e_meter_config "signal-at 150 $(e2e_win "$WORK/frame150")" "answer-when 150 $(e2e_win "$WORK/shot150")" \
  "signal-at 350 $(e2e_win "$WORK/frame350")" "answer-when 350 $(e2e_win "$WORK/shot350")"
e2e_drive <<'EOF'
launch ${E2E_APP}
wait-window
move 0 0
shot bar-before
menu 32779
wait-file ${E2E_WORK}\frame150 30000
shot bar-during-1
signal ${E2E_WORK}\shot150
wait-file ${E2E_WORK}\frame350 30000
shot bar-during-2
signal ${E2E_WORK}\shot350
wait-box "Transfer Complete!" info 60000
shot bar-complete 15000 until=--active,--min,550,--max,550
ok
shot bar-after 15000 until=--idle
usable
menu 32771
wait-exit 0
EOF
e2e_check_bar bar-before --idle
e2e_check_bar bar-during-1 --active --min 2 --max 549 --save "$OUT/progress-1"
e2e_check_bar bar-during-2 --active --min 2 --max 549 --beyond "$OUT/progress-1"
# While "Transfer Complete!" is up the bar is full; it is blanked once the box is closed.
e2e_check_bar bar-complete --active --min 550 --max 550
e2e_check_bar bar-after --idle
e2e_check_frames --image "$APP" --frames "$FRAMES_OUT" --expect full
