# The driver fails the write that carries block 99 (frame 100): FT_IO_ERROR, nothing of it
# reaches the meter (`write-fail 100`). The utility does not look at FT_Write's status, so it
# waits for a reply that never comes: "Error - Handshake not received" after two read
# timeouts (scaled by 0.05), as the driver counts them. A second Transfer completes.
e2e_use_utility "$SAMPLE_EXE"
e2e_driver installed
e2e_meter_config "time-scale 0.05" "write-fail 100"
e2e_drive < <(
  e2e_steps_start
  e2e_steps_failed_transfer bar-after-failed-write 20000
  e2e_steps_keep_frames frames-after-failed-write.txt
  echo 'copy-file ${COUNTS_OUT_W} ${E2E_WORK}\counts-after-failed-write.txt'
  e2e_steps_transfer "Transfer Complete!" info 60000
  e2e_steps_exit
)
e2e_check_bar bar-after-failed-write --idle
e2e_check_count "$WORK/counts-after-failed-write.txt" reads-timed-out 2
e2e_check_frames --image "$APP" --frames "$WORK/frames-after-failed-write.txt" --expect upto:99
e2e_check_frames --image "$APP" --db "$SAMPLE_DB" --frames "$FRAMES_OUT" --expect upto:99,full \
  --database-out "$DB_OUT"
